// SPDX-License-Identifier: MIT
#pragma once

#include "runner/runplan.h"
#include "runner/runrecord.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class SerialFlash;
class ReadinessHub;
class SerialLine;
namespace Verification {
struct Result;
class Run;
} // namespace Verification

// One unit's run: its own engine on its own device, the read-back and comparison after a
// programming when the plan asks for it, the activity log entry, and its own clock from its
// start to its own outcome. Everything it does runs from the event loop: start() returns at
// once, and several units run side by side in one loop without waiting for each other.
//
// Every line a front end shows comes through message(), in order: the engine's lines, the
// lines of the verification (" ", "Please power off, then power on the unit. Waiting...", the
// comparison's result, "Verifying was canceled." or, for a read-back that broke off,
// "Verifying error: " and its reason, or for a read-back file that could not be written
// "Verifying error: the read-back file cannot be written (No space left on device)."), and
// last, when the line was lost during the run, why
// (UnitResult::lostReason: "COM5 (rfc2217://bench-7:2217) failed: the device server set the
// line to 115200 bit/s instead of 57600 bit/s."), which the log entry keeps too.
//
// The run ends in one UnitOutcome (UnitResult::outcome), of the stage it had reached: a
// programming whose read-back broke off is a failed verification with the read-back's own
// cause, one whose read-back file could not be written (a fault of the computer's own, not
// of the line) a failed verification that could not compare (FailureCause::Differences), and
// a cancel asked for once the programming was done is a canceled verification. Where the
// plan has the run write its log entry, UnitResult::logNotWritten tells an entry that was
// lost.
//
// The unit's lines are made by the run (makeSerialLine()), so that it knows them: a network
// port may still be ending its connection when the run is over (linesClosing()), and a
// program that ends waits for that, or cuts it short.
class UnitRun : public QObject {
    Q_OBJECT

public:
    enum class Phase {
        Idle,      // not started
        Running,   // the engine programs or reads the unit
        Verifying, // the read-back after a programming (waiting for the unit, reading)
        Done,      // the outcome is known and logged
    };
    Q_ENUM(Phase)

    UnitRun(const UnitPort& port, const RunPlan& plan, QObject* parent = nullptr);
    ~UnitRun() override;

    const UnitPort& port() const { return m_port; }
    const RunPlan& plan() const { return m_plan; }
    SerialFlash& engine() { return *m_engine; }
    // The record of the current or last run; valid once the unit has been started.
    const RunRecord* record() const { return m_record.get(); }
    Phase phase() const { return m_phase; }
    bool isRunning() const { return m_phase == Phase::Running || m_phase == Phase::Verifying; }
    // The outcome once the phase is Done.
    const UnitResult& result() const { return m_result; }
    // Milliseconds since the start, up to the outcome once there is one.
    qint64 elapsedMs() const;

    // The port and the plan of the next start(), for a front end that keeps one unit (and so
    // one engine) from run to run. Ignored while a run is going on.
    void setPort(const UnitPort& port);
    void setPlan(const RunPlan& plan);

    // Starts the run (again, once a run is done). Ignored while one is going on.
    void start();
    // Cancels the run: the engine stops (the unit still gets its reboot request) and a
    // read-back that has not begun is not begun. Ignored when no run is going on.
    void cancel();
    // The unit has answered in this run (its first answer to a poll).
    bool answered() const { return m_answered; }

    // The read-back was offered (RunPlan::offerVerify) and waits for answerVerify().
    bool verifyPending() const { return m_verifyPending; }
    // The answer to verifyOffered(): read the unit back and compare, or end the run as the
    // programming it was, without a verification. Ignored when nothing waits for an answer.
    void answerVerify(bool verify);
    // How the read-back of this run ended and what its comparison found; nullptr when no
    // read-back began.
    const Verification::Result* verification() const;

    // True while a line of this unit, closed, still ends its connection in the background
    // (SerialLine::isClosing()); linesClosed() follows when none does any more.
    bool linesClosing() const;
    // Ends those endings at once (SerialLine::cutClosing()).
    void cutLines();
    // Local devices of lines made from now on are watched through `hub` (shared by the
    // units of one event loop; see ReadinessHub). Null: each is watched by itself.
    void setReadinessHub(ReadinessHub* hub);

Q_SIGNALS:
    void message(const QString& text);
    void progress(int block, int total);
    void timing(const QString& text);
    void phaseChanged(UnitRun::Phase phase);
    // The port is open and the engine waits for the unit to answer: for the programming (or
    // upload), and again for the read-back.
    void waitingForUnit();
    // The unit answered that wait.
    void unitAnswered();
    void finished(const UnitResult& result);
    void linesClosed();
    // The programming succeeded and its read-back may begin (RunPlan::offerVerify); the run
    // waits for answerVerify().
    void verifyOffered();
    // The read-back succeeded and is being compared with the image.
    void comparing();

private:
    void onMessage(const QString& text);
    void onProgress(int block, int total);
    void onTiming(const QString& text);
    void programmed(FlashOutcome outcome);
    void startVerify();
    void canceledBeforeReadBack();
    void verified(const Verification::Result& result);
    void done(const UnitOutcome& outcome);
    void setPhase(Phase phase);
    void watchLine(SerialLine* line);

    UnitPort m_port;
    RunPlan m_plan;
    std::unique_ptr<RunRecord> m_record;
    std::unique_ptr<SerialFlash> m_engine;
    std::unique_ptr<Verification::Run> m_verification;
    Phase m_phase = Phase::Idle;
    bool m_cancelled = false;
    bool m_answered = false;      // the unit answered the programming's (or upload's) wait
    bool m_transferBegan = false; // the programming's (or upload's) transfer began
    bool m_verifyPending = false; // the read-back was offered and waits for its answer
    QString m_lastText;           // the last non-blank line of the current engine run
    QElapsedTimer m_clock;
    UnitResult m_result;
    QList<QPointer<SerialLine>> m_lines; // every line the engine was given, while it lives
    QPointer<ReadinessHub> m_hub;
};
