// SPDX-License-Identifier: MIT
#pragma once

#include "runner/progressestimate.h"
#include "runner/runplan.h"
#include "runner/runstatus.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class BatchPort;
class QTimer;

// One unit that is done on a row's port: its number on the port (1 for a port that runs one
// unit) and what its run came to.
struct UnitEntry {
    int sequence = 0;
    UnitResult result;
};

// What one row of the bench shows: its port, whether it takes part, and the unit on that port
// as far as it has come.
struct UnitRow {
    // What the row's unit is doing on the line: a programming transfer (from contact to the end
    // of the programming, the time when closing is refused), the read-back of a verification,
    // or neither (waiting for the unit, for its power cycle, or done).
    enum class Transfer { None, Programming, Reading };
    // How the bar is drawn: blank until the unit takes part, drawn while it runs and once it
    // succeeded, and after a failure or a cancel held where the run stopped, in a look of its
    // own with a caption that says so ("Failed at 47%").
    enum class Bar { Blank, Drawn, Failed, Canceled };

    UnitPort port;
    // The port as the settings remember it: "COM3", or the address of a network port that was
    // added in the window.
    QString name;
    bool ticked = false;

    // The unit's latest line: the engine's, then those of its verification, and at the end the
    // line that tells its outcome ("Transmitting error.").
    QString state;
    Bar bar = Bar::Blank;
    RunStatus::BarCaption barCaption = RunStatus::BarCaption::Percentage;
    int barValue = 0;      // the percentage drawn
    qint64 elapsedMs = -1; // -1 before the row's first unit
    // "00:42 left, 10.7 KiB/s" once blocks have flowed long enough; "no answer for 4 s" once
    // they stopped coming in a transfer.
    QString timeLeft;
    qint64 remainingMs = -1; // the estimate of timeLeft; -1 while there is none
    bool silent = false;     // blocks stopped: timeLeft tells for how long
    qint64 silentMs = 0;     // how long, while silent
    bool done = false;       // the current unit's outcome is known
    // How the row's last unit ended: a station row keeps it, its reason with it, while it waits
    // for and programs the next unit, until that unit's outcome replaces it.
    std::optional<UnitOutcome> outcome;
    int outcomeSequence = 0; // the number of the unit it belongs to
    // That unit's activity log entry could not be written: the line that says so ("Activity
    // log not written: No space left on device."), told after its outcome; empty otherwise.
    QString logNotWritten;
    Transfer transfer = Transfer::None;
    // The programming is done and the unit waits to be switched off and on for its read-back.
    bool powerCycle = false;
    // The unit's identification byte (when the image made the run ask for it) and the line
    // speed in bit/s its contact was made at; 0 until known, and for a station row until the
    // next unit's contact replaces them.
    int unitId = 0;
    int lineSpeed = 0;

    // A row whose port programs unit after unit: the number of the current unit (or of the one
    // waited for) on the port, and how its units ended so far.
    bool station = false;
    int sequence = 0;
    BatchCounts counts;
    // The row follows (or followed) a port of the current or last run.
    bool inRun = false;
    // The units done on the row's port in the current or last run, oldest first: every one
    // (a port that runs one unit has one), but no more than MaxUnitsKept, the latest.
    QList<UnitEntry> units;
    static constexpr int MaxUnitsKept = 500;
};

// "3 passed, 1 failed" (and ", 1 canceled") for a row that takes part in the current or last
// run; empty for other rows.
QString unitCountsText(const UnitRow& row);
// "no answer for 4 s".
QString noAnswerText(qint64 ms);
// "0x7B" for an identification byte; empty for 0.
QString unitIdText(int unitId);
// "115200 bit/s"; empty for 0.
QString lineSpeedText(int bitsPerSecond);
// The text the bar draws: "47%", "Please wait...", "100%", and after a failure or a cancel
// "Failed at 47%" or "Canceled at 12%".
QString barText(const UnitRow& row);
// A unit's reason: its outcome's line, followed by why its line was lost when that line does
// not already say it.
QString unitReasonText(const UnitResult& result);
// What the row tells of its last outcome: its line, behind its unit's number on a station row
// ("Unit 3: Transmitting error."), followed by the notice of a log entry that could not be
// written; empty before the first outcome.
QString outcomeLine(const UnitRow& row);

// The rows of the bench: one per port, each following the port of a batch (see Batch) and the
// unit that runs on it. The rows take everything from the ports' typed signals and their run
// records, so a row reads a run as the main window and the log entry do. No widget: the bench
// draws the rows, tests read them.
//
// A row whose port runs one unit follows that unit; a station port's row starts afresh with
// each unit that answers on the port and keeps the port's counts. While the port waits for its
// next unit, and once it stopped, the row says so and still tells how the last unit ended.
class UnitRowModel : public QObject {
    Q_OBJECT

public:
    // The "Verifying...Please wait." line, shown once the read-back has reached the unit.
    static const QString ReadBackText;
    // What a station row shows while its port waits for unit `sequence`, and once it stopped;
    // each followed by outcomeLine() once a unit is done ("Stopped. Unit 8: Transmitting
    // error.").
    static QString waitingText(int sequence);
    // What a station row shows while its port waits for unit `sequence`, which failed, to be
    // replaced (BatchPort::awaitingReplacement()), followed by that unit's outcome text:
    // "Unit 5 failed: replace it. Transmitting error."
    static QString replaceText(int sequence);
    static const QString StoppedText;
    // "Unit 3: Transmitting error."
    static QString unitLine(int sequence, const QString& text);
    // How often the elapsed time of running units is brought up to date (and with it the time
    // left, and whether blocks stopped).
    static constexpr int ElapsedIntervalMs = 1000;
    // A transfer whose blocks stopped for this long says so instead of its time left.
    static constexpr int SilentAfterMs = 2000;

    struct Timings {
        int elapsedIntervalMs = ElapsedIntervalMs;
        int silentAfterMs = SilentAfterMs;
    };

    explicit UnitRowModel(QObject* parent = nullptr);
    ~UnitRowModel() override;

    int count() const { return int(m_rows.size()); }
    const UnitRow& row(int index) const { return m_rows.at(index); }
    const QList<UnitRow>& rows() const { return m_rows; }

    // Replaces every row (no port is followed afterwards).
    void setRows(const QList<UnitRow>& rows);
    void addRow(const UnitRow& row);
    // Replaces what row `index` shows.
    void setRow(int index, const UnitRow& row);
    void setTicked(int index, bool ticked);
    QList<int> tickedRows() const;
    // Forgets what earlier units left in every row.
    void clearRuns();

    // No row follows a port any more; what they show stays.
    void stopFollowing();

    // Row `index` follows `port` from now on: its unit's (or each of a station's units') lines,
    // progress, phase, elapsed time and outcome, and its counts. The port must outlive the
    // following or end it by being destroyed.
    void follow(int index, BatchPort* port);

    // How many rows' units are in that kind of transfer now.
    int transferCount(UnitRow::Transfer kind) const;
    // How many rows' units wait for their power cycle now.
    int powerCycleCount() const;

    // Tests shorten them; for the rows followed from now on.
    void setTimings(const Timings& timings);

Q_SIGNALS:
    // Every row is new (setRows, addRow).
    void rowsReset();
    void rowChanged(int index);
    // A row's transfer began or ended.
    void transfersChanged();
    // A row's unit began or ended its wait for the power cycle.
    void powerCyclesChanged();

private:
    struct Follower {
        QPointer<BatchPort> port;
        QList<QMetaObject::Connection> connections;
        ProgressEstimate estimate;
        qint64 lastBlockMs = -1; // the unit's time at its last block of the current transfer
    };

    void unfollow(int index);
    void onMessage(int index, const QString& text);
    void onProgress(int index, int block, int total);
    void onPhase(int index);
    void onFinished(int index, int sequence, const UnitResult& result);
    void onUnitStarted(int index, int sequence);
    void onStationState(int index);
    UnitRow freshRow(int index) const;
    qint64 elapsedOf(int index) const;
    void takeBar(int index);
    void setTransfer(int index, UnitRow::Transfer transfer);
    void setPowerCycle(int index, bool waiting);
    void takeContact(int index);
    bool takeTimeLeft(int index);
    void tick();

    QList<UnitRow> m_rows;
    QList<Follower> m_followers;
    QTimer* m_elapsed;
    Timings m_timings;
};
